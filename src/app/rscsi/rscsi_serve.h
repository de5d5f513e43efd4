#pragma once
// The server loop: requests read from one file descriptor, answers written to another, until the
// client goes away.
#include "app/rscsi/rscsi_session.h"

namespace rscsi {

// Serves until end of input between requests (0), or until the input cannot be read as requests or
// ends inside one, or the answers cannot be written (1). A malformed request is answered with the
// reason before the loop ends; nothing the client sent is echoed.
int Serve(Session& session, int in_fd, int out_fd);

}  // namespace rscsi
