// Runs one command as a child process (no shell) and reports, on standard error, its wall time, the
// CPU time of it and every descendant it waited for (user and system, RUSAGE_CHILDREN) and the
// largest peak resident set of them (ru_maxrss, the kernel's VmHWM at exit):
//   run_measured COMMAND [ARGS...]
//   -> "measured: exit=E wall_s=W user_s=U sys_s=S maxrss_kb=K"
// The exit status is the command's (128 + signal when it was killed, 127 when it could not start).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: run_measured COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    const double t0 = now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "run_measured: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "run_measured: %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "run_measured: waitpid: %s\n", std::strerror(errno));
            return 2;
        }
    }
    const double wall = now() - t0;
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 2;
    std::fprintf(stderr, "measured: exit=%d wall_s=%.3f user_s=%.3f sys_s=%.3f maxrss_kb=%ld\n", code, wall,
                 seconds(ru.ru_utime), seconds(ru.ru_stime), ru.ru_maxrss);
    return code;
}
