#ifndef QMR_TESTS_CLIENT_LOOPBACK_SOCKET_H
#define QMR_TESTS_CLIENT_LOOPBACK_SOCKET_H
/* Sockets of the in-process test servers: bound to 127.0.0.1 on a port the
 * system picks, so test processes running side by side never collide. The
 * address actually bound is handed back for the clients. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

/* A socket of the given type (SOCK_STREAM or SOCK_DGRAM) bound to loopback;
 * a stream socket also listens with the given backlog. *addr receives the
 * bound address. -1 when it cannot be bound (*addr untouched). */
inline int loopback_socket(int type, int backlog, sockaddr_in *addr) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  if (type == SOCK_STREAM) listen(s, backlog);
  *addr = a;
  return s;
}

#endif
