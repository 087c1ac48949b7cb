/* The wrk benchmark's server: answers every HTTP/1.1 request on 127.0.0.1
 * at once with an empty 200, on one thread, so that the request rate it
 * allows is far above what one wrk thread makes and the benchmark measures
 * the script. Reads each request's head up to its blank line and skips its
 * body by Content-Length; keeps connections open. No pipelining limits, no
 * timeouts: a benchmark's tool, not a server for anything else.
 *
 *   wrk_server PORT      (runs until killed) */
#define _GNU_SOURCE /* memmem */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBuffer = 65536, kEvents = 64 };

typedef struct connection {
  int fd;
  size_t used;      /* bytes held in `data` */
  size_t body_left; /* bytes of the current request's body still to skip */
  char data[kBuffer];
} connection;

static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

/* The Content-Length of the head in [head, end), 0 when it has none. */
static size_t content_length(const char* head, const char* end) {
  static const char kName[] = "\r\ncontent-length:";
  size_t name = sizeof kName - 1;
  for (const char* at = head; at + name < end; ++at) {
    if (strncasecmp(at, kName, name) == 0) return strtoul(at + name, NULL, 10);
  }
  return 0;
}

/* Answers every whole request held; returns -1 when the connection is to
 * be closed. */
static int serve(connection* c) {
  char answers[sizeof kAnswer * 64];
  size_t answered = 0;
  size_t at = 0;
  for (;;) {
    if (c->body_left > 0) {
      size_t take = c->used - at < c->body_left ? c->used - at : c->body_left;
      at += take;
      c->body_left -= take;
      if (c->body_left > 0) break;
    }
    char* end = memmem(c->data + at, c->used - at, "\r\n\r\n", 4);
    if (end == NULL) break;
    c->body_left = content_length(c->data + at, end);
    at = (size_t)(end - c->data) + 4;
    if (answered + sizeof kAnswer > sizeof answers) {
      if (write(c->fd, answers, answered) != (ssize_t)answered) return -1;
      answered = 0;
    }
    memcpy(answers + answered, kAnswer, sizeof kAnswer - 1);
    answered += sizeof kAnswer - 1;
  }
  memmove(c->data, c->data + at, c->used - at);
  c->used -= at;
  if (c->used == kBuffer) return -1; /* a head larger than the buffer */
  if (answered > 0 && write(c->fd, answers, answered) != (ssize_t)answered) return -1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 512) != 0) {
    perror("wrk_server: bind or listen");
    return 1;
  }
  int poll = epoll_create1(0);
  struct epoll_event event = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
  struct epoll_event events[kEvents];
  for (;;) {
    int ready = epoll_wait(poll, events, kEvents, -1);
    if (ready < 0 && errno != EINTR) return 1;
    for (int i = 0; i < ready; ++i) {
      connection* c = events[i].data.ptr;
      if (c == NULL) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        c = calloc(1, sizeof *c);
        c->fd = fd;
        struct epoll_event added = {.events = EPOLLIN, .data.ptr = c};
        epoll_ctl(poll, EPOLL_CTL_ADD, fd, &added);
        continue;
      }
      ssize_t got = read(c->fd, c->data + c->used, kBuffer - c->used);
      if (got > 0) c->used += (size_t)got;
      if (got <= 0 || serve(c) != 0) {
        close(c->fd);
        free(c);
      }
    }
  }
}
