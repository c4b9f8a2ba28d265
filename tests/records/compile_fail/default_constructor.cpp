// Compiled (never linked) by the compile_fail tests with RECORD_HEADER and RECORD_CLASS defined: using the
// argument-less constructor of a typed-scheme record must be refused by the compiler. With EXPECT_COMPILES
// the same file, without that use, must compile, so that the refusal can only come from the constructor.
#include RECORD_HEADER

#include <type_traits>

void useArgumentLessConstructor() {
#ifdef EXPECT_COMPILES
    static_assert(std::is_class_v<RECORD_CLASS>);
#else
    [[maybe_unused]] auto* record = new RECORD_CLASS();
#endif
}
