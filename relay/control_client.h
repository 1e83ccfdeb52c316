#pragma once
// "velserver ctl": the operator's side of the control socket (control_listener.h).

namespace vel::relay {

// argv[0] is "ctl"; then [--control PATH | --room PORT] COMMAND [ARGS]. Sends the command, prints
// the server's answer (on standard output when it succeeded, on standard error when not) and
// returns the exit code: 0 when the command was done, 1 when not, when the arguments are wrong
// or when no server answers on the socket.
int RunControlClient(int argc, char** argv);

}  // namespace vel::relay
