// payload-helper: hands the scheduled script task on its command line to the agent's helper service.
#include "app/information_request.h"
#include "app/payload_helper.h"
#include "app/process_arguments.h"
#include "platform/runtime/standard_streams.h"

int main(int argc, char** argv) {
    // The scheduler may start us with a standard stream closed or leading nowhere: without this, the
    // service's socket could take descriptor 2 and receive the log line, or a gone reader could end us before
    // the task is handed off.
    platform::secureStandardStreams();
    // A scheduled task's list has five elements or more; only a lone "--help" or "--version" is answered.
    if (const int answered = agent::answerInformationRequest(argc, argv);
        answered != agent::kNotAnInformationRequest) {
        return answered;
    }
    agent::setProcessArguments(argc, argv);
    // Constructing the helper does the whole run; it is dropped at once. Nothing waits for the service, a
    // reply or a handler, and the main operation queue is never serviced here.
    { static_cast<void>(agent::PayloadHelper::create(agent::scriptArgs())); }
    return 0;
}
