/* The floor of the connection-layer benchmark: frames of given sizes over a Unix stream socket, no encoding.
 * What any local RPC has to pay at least. Two forms: blocking (every wait sleeps at once) and spinning (a
 * wait asks without blocking for up to a budget, then sleeps), the form a layer that spins is to be held
 * to. */
#ifndef PH_BENCH_FLOOR_IPC_H
#define PH_BENCH_FLOOR_IPC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum floor_kind { FLOOR_SUPPORT = 1, FLOOR_COUNT = 2, FLOOR_TASK = 3 };

struct floor_service {
    size_t support_reply;
    size_t count_reply;
    /* How long the server polls without blocking after a round with events before it blocks; 0 blocks. */
    long spin_us;
    void (*task_received)(void* context);
    void* context;
};

/* A listening socket at `path` (replacing a stale file), or -1. */
int floor_listen(const char* path);
/* One thread serves every client: poll for a readable client, then read its whole frame with blocking reads
 * and answer it; with a spin, the poll that follows a round with events does not block until the spin is
 * spent. Returns only when poll fails. */
void floor_serve(int listen_fd, const struct floor_service* service);

/* Connects to `path` and checks that root listens there; -1 on failure. */
int floor_connect(const char* path);
/* Writes a frame of `request_size` bytes of `kind` and, for a non-zero `reply_size`, reads the whole reply
 * frame and checks its size, reading without blocking for up to `spin_us` before it blocks. 0 on success. */
int floor_exchange(int fd, enum floor_kind kind, size_t request_size, size_t reply_size, long spin_us);

#ifdef __cplusplus
}
#endif

#endif
