/* Stand-in for the request broker in tests: binds a TCP listener and/or a
 * UDP socket on 127.0.0.1 (ephemeral ports), prints "tcp=PORT udp=PORT" on
 * one line of standard output, then runs the server program with the
 * sockets as descriptors 3 and 4 and "+internal LIST" after its name.
 * --sndbuf BYTES fixes the send buffer of the TCP listener, which the
 * connections it accepts inherit (so that a client that does not read
 * fills the server's socket after a known amount of replies, not after
 * the megabytes that loopback's autotuning allows).
 *   broker_standin [--tcp-only|--udp-only] [--internal LIST] [--sndbuf BYTES] -- program [args...] */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static int bound_socket(int type, int *port) {
  int s = socket(AF_INET, type, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return -1;
  if (type == SOCK_STREAM && listen(s, 128) != 0) return -1;
  *port = ntohs(a.sin_port);
  return s;
}

/* Puts the socket at descriptor `to` and closes `from`. */
static void move_fd(int from, int to) {
  if (from == to) return;
  if (to < 0 || dup2(from, to) < 0) {
    perror("dup2");
    exit(2);
  }
  close(from);
}

int main(int argc, char **argv) {
  bool tcp = true, udp = true, internal_given = false;
  int sndbuf = 0;
  std::string internal;
  int i = 1;
  for (; i < argc; i++) {
    if (!strcmp(argv[i], "--tcp-only"))
      udp = false;
    else if (!strcmp(argv[i], "--udp-only"))
      tcp = false;
    else if (!strcmp(argv[i], "--internal") && i + 1 < argc) {
      internal = argv[++i];
      internal_given = true;
    } else if (!strcmp(argv[i], "--sndbuf") && i + 1 < argc) {
      sndbuf = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--")) {
      i++;
      break;
    } else
      break;
  }
  if (i >= argc) {
    fprintf(stderr,
            "usage: %s [--tcp-only|--udp-only] [--internal LIST] [--sndbuf BYTES] -- program "
            "[args...]\n",
            argv[0]);
    return 2;
  }
  int tcp_port = 0, udp_port = 0, ts = -1, us = -1;
  if (tcp && (ts = bound_socket(SOCK_STREAM, &tcp_port)) < 0) {
    perror("tcp socket");
    return 2;
  }
  if (ts >= 0 && sndbuf > 0 && setsockopt(ts, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0) {
    perror("SO_SNDBUF");
    return 2;
  }
  if (udp && (us = bound_socket(SOCK_DGRAM, &udp_port)) < 0) {
    perror("udp socket");
    return 2;
  }
  /* Out of the way first, so that placing one cannot overwrite the other. */
  if (ts >= 0) {
    int high = fcntl(ts, F_DUPFD, 100);
    move_fd(ts, high);
    ts = high;
  }
  if (us >= 0) {
    int high = fcntl(us, F_DUPFD, 100);
    move_fd(us, high);
    us = high;
  }
  if (ts >= 0) move_fd(ts, 3);
  if (us >= 0) move_fd(us, 4);
  printf("tcp=%d udp=%d\n", tcp_port, udp_port);
  fflush(stdout);
  if (!internal_given) {
    if (tcp) internal = "tcp=3";
    if (udp) internal += std::string(internal.empty() ? "" : ",") + "udp=4";
  }
  std::vector<char *> args;
  args.push_back(argv[i]);
  std::string opt = "+internal";
  args.push_back(opt.data());
  args.push_back(internal.data());
  for (int k = i + 1; k < argc; k++) args.push_back(argv[k]);
  args.push_back(nullptr);
  execv(argv[i], args.data());
  perror("execv");
  return 2;
}
