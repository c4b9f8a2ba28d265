/* interleaved_timer: whole-process wall time of two commands, run alternately (A B, then B A, ...) so that a
 * change in the machine's load while measuring weighs on both alike. Each run is posix_spawn to waitpid, with
 * standard output and standard error sent to /dev/null.
 * Usage: interleaved_timer RUNS WARMUP COMMAND_A... -- COMMAND_B...
 * Prints, per command, the mean, median, 10th percentile and minimum in milliseconds, then the ratios A/B. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double runOnce(char** argv, posix_spawn_file_actions_t* actions) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], actions, NULL, argv, environ) != 0) {
        perror(argv[0]);
        exit(2);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "interleaved_timer: %s did not exit with status 0\n", argv[0]);
        exit(2);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    return (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
}

static int compare(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

struct Summary {
    double mean, median, p10, min;
};

static struct Summary summarise(double* times, int count) {
    struct Summary s = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        s.mean += times[i];
    }
    s.mean /= count;
    qsort(times, (size_t)count, sizeof *times, compare);
    s.median = times[count / 2];
    s.p10 = times[count / 10];
    s.min = times[0];
    return s;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: interleaved_timer RUNS WARMUP COMMAND_A... -- COMMAND_B...\n");
        return 64;
    }
    int runs = atoi(argv[1]);
    int warmup = atoi(argv[2]);
    char** a = argv + 3;
    int split = 3;
    while (split < argc && strcmp(argv[split], "--") != 0) {
        ++split;
    }
    if (split >= argc - 1 || runs <= 0) {
        fprintf(stderr, "usage: interleaved_timer RUNS WARMUP COMMAND_A... -- COMMAND_B...\n");
        return 64;
    }
    argv[split] = NULL;
    char** b = argv + split + 1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    for (int i = 0; i < warmup; ++i) {
        runOnce(a, &actions);
        runOnce(b, &actions);
    }
    double* timesA = calloc((size_t)runs, sizeof(double));
    double* timesB = calloc((size_t)runs, sizeof(double));
    if (timesA == NULL || timesB == NULL) {
        return 2;
    }
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            timesA[i] = runOnce(a, &actions);
            timesB[i] = runOnce(b, &actions);
        } else {
            timesB[i] = runOnce(b, &actions);
            timesA[i] = runOnce(a, &actions);
        }
    }
    struct Summary sa = summarise(timesA, runs), sb = summarise(timesB, runs);
    printf("%-18s mean %6.3f ms  median %6.3f ms  p10 %6.3f ms  min %6.3f ms  (%d runs)\n", "A", sa.mean,
           sa.median, sa.p10, sa.min, runs);
    printf("%-18s mean %6.3f ms  median %6.3f ms  p10 %6.3f ms  min %6.3f ms  (%d runs)\n", "B", sb.mean,
           sb.median, sb.p10, sb.min, runs);
    printf("ratio A/B: mean %.3f  median %.3f  p10 %.3f  min %.3f\n", sa.mean / sb.mean,
           sa.median / sb.median, sa.p10 / sb.p10, sa.min / sb.min);
    return 0;
}
