// Compiled by the layering checks with the include path of one layer: includes one header and nothing else,
// so the build fails exactly when that header is out of the layer's sight.
#include PROBE_HEADER
