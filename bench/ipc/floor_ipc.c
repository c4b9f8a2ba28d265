/* The floor's client and server: an 8-byte header (total size, kind) and filler bytes. */
#define _GNU_SOURCE
#include "floor_ipc.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

enum { FLOOR_HEADER = 8, FLOOR_MAX_FRAME = 1 << 16, FLOOR_MAX_CLIENTS = 256 };

static int write_all(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

static int read_all(int fd, unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

static long long now_us(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

/* Reads without blocking until the first bytes come or `spin_us` is spent; then blocks for the rest. */
static int read_all_spinning(int fd, unsigned char* data, size_t size, long spin_us) {
    if (spin_us > 0) {
        const long long until = now_us() + spin_us;
        for (;;) {
            ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
            if (n > 0) {
                data += n;
                size -= (size_t)n;
                break;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return -1;
            }
            if (now_us() >= until) {
                break;
            }
        }
    }
    return read_all(fd, data, size);
}

/* One buffer per thread, big enough for any frame of the benchmark. */
static _Thread_local unsigned char frame_buffer[FLOOR_MAX_FRAME];

static int write_frame(int fd, enum floor_kind kind, size_t size) {
    if (size < FLOOR_HEADER || size > FLOOR_MAX_FRAME) {
        return -1;
    }
    uint32_t header[2] = {(uint32_t)size, (uint32_t)kind};
    memcpy(frame_buffer, header, sizeof header);
    return write_all(fd, frame_buffer, size);
}

/* Reads one frame; its kind in *kind and its size in *size. */
static int read_frame(int fd, uint32_t* kind, size_t* size, long spin_us) {
    uint32_t header[2];
    if (read_all_spinning(fd, (unsigned char*)header, sizeof header, spin_us) != 0) {
        return -1;
    }
    if (header[0] < FLOOR_HEADER || header[0] > FLOOR_MAX_FRAME) {
        return -1;
    }
    *kind = header[1];
    *size = header[0];
    return read_all(fd, frame_buffer + FLOOR_HEADER, header[0] - FLOOR_HEADER);
}

static int fill_address(struct sockaddr_un* address, const char* path) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address->sun_path) {
        return -1;
    }
    strcpy(address->sun_path, path);
    return 0;
}

int floor_listen(const char* path) {
    struct sockaddr_un address;
    if (fill_address(&address, path) != 0) {
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    unlink(path);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* 0 to keep the client, -1 to drop it. */
static int serve_frame(int fd, const struct floor_service* service) {
    uint32_t kind = 0;
    size_t size = 0;
    if (read_frame(fd, &kind, &size, 0) != 0) {
        return -1;
    }
    switch (kind) {
    case FLOOR_SUPPORT:
        return write_frame(fd, FLOOR_SUPPORT, service->support_reply);
    case FLOOR_COUNT:
        return write_frame(fd, FLOOR_COUNT, service->count_reply);
    case FLOOR_TASK:
        service->task_received(service->context);
        return 0;
    default:
        return -1;
    }
}

void floor_serve(int listen_fd, const struct floor_service* service) {
    struct pollfd fds[FLOOR_MAX_CLIENTS + 1];
    nfds_t count = 1;
    fds[0].fd = listen_fd;
    fds[0].events = POLLIN;
    long long spin_until = 0; /* polls without blocking until then: the last round had events */
    for (;;) {
        const int timeout = service->spin_us > 0 && now_us() < spin_until ? 0 : -1;
        const int ready = poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (ready == 0) {
            continue;
        }
        if (service->spin_us > 0) {
            spin_until = now_us() + service->spin_us;
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents != 0 && serve_frame(fds[i].fd, service) != 0) {
                close(fds[i].fd);
                fds[i] = fds[--count];
                --i;
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            int client = accept4(listen_fd, NULL, NULL, SOCK_CLOEXEC);
            if (client >= 0 && count > FLOOR_MAX_CLIENTS) {
                close(client);
            } else if (client >= 0) {
                struct ucred peer;
                socklen_t length = sizeof peer;
                /* The service checks its client as a privileged service would. */
                if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
                    close(client);
                } else {
                    fds[count].fd = client;
                    fds[count].events = POLLIN;
                    fds[count].revents = 0;
                    ++count;
                }
            }
        }
    }
}

int floor_connect(const char* path) {
    struct sockaddr_un address;
    if (fill_address(&address, path) != 0) {
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    struct ucred peer;
    socklen_t length = sizeof peer;
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int floor_exchange(int fd, enum floor_kind kind, size_t request_size, size_t reply_size, long spin_us) {
    if (write_frame(fd, kind, request_size) != 0) {
        return -1;
    }
    if (reply_size == 0) {
        return 0;
    }
    uint32_t reply_kind = 0;
    size_t size = 0;
    if (read_frame(fd, &reply_kind, &size, spin_us) != 0 || reply_kind != (uint32_t)kind ||
        size != reply_size) {
        return -1;
    }
    return 0;
}
