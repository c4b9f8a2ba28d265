# The three operations of the connection-layer benchmark in Cap'n Proto's terms, with the same fields as
# the records and arguments they stand for.
@0xc4d1f0a9b2e35d71;

struct SupportInfo {
  company @0 :Text;
  logoLoc @1 :Text;
  phone @2 :Text;
  email @3 :Text;
  tcStatus @4 :Text;
  tcLink @5 :Text;
  acceptedDate @6 :Float64;
}

interface Helper {
  getSupportInfo @0 () -> (info :SupportInfo);
  getTotalCount @1 (filters :List(Text)) -> (total :Int64, pending :Int64, failed :Int64, all :Int64);
  # One-way: the closest Cap'n Proto has is a streaming call, flow-controlled, answered by nothing.
  executeTaskScript @2 (scriptReferenceId :Text, script :Text, reportToServer :Bool) -> stream;
  # The same request for a one-shot client: Cap'n Proto can only tell that a call has left the process by
  # its answer, so a client about to close waits for one.
  executeTaskScriptAndAnswer @3 (scriptReferenceId :Text, script :Text, reportToServer :Bool) -> ();
}
