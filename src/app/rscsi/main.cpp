// starloom-rscsi: the virtual CD writer as a remote SCSI target. A burning program of cdrtools or
// cdrkit given dev=REMOTE:host:0,0,0 starts it through its remote shell (RSH, with RSCSI naming
// this program) and sends its commands over our standard input; the answers go to standard output.
// The disc is the virtual writer's own, from the STARLOOM_VIRTUAL_* settings; nothing the client
// sends names a file.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/rscsi/rscsi_serve.h"
#include "virtual_writer/virtual_writer.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr,
                 "usage: %s\n"
                 "Answers remote-SCSI requests on standard input with the virtual CD writer;\n"
                 "the disc is STARLOOM_VIRTUAL_DISC.\n",
                 argv[0]);
    return 2;
  }
  // A client that goes away shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);

  VirtualWriter writer(VirtualWriterConfig::From_Environment());
  rscsi::Session session(writer, writer.Claimed() ? 0 : writer.Claim_Error());
  return rscsi::Serve(session, STDIN_FILENO, STDOUT_FILENO);
}
