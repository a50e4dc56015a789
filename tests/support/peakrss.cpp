// vx_peakrss <file> <program> [arguments...]: runs the program and writes the peak resident size
// it reached, in KiB as the kernel counts it for a child waited for (ru_maxrss of wait4), to the
// file. It ends as the program did: with its exit code, or by its signal.
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: vx_peakrss <file> <program> [arguments...]\n", stderr);
        return 125;
    }
    const pid_t child = fork();
    if (child < 0)
        return 125;
    if (child == 0) {
        // A test that gives up on a run kills this process: the program must not outlive it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(127);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 125;
    }
    if (FILE *out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld\n", usage.ru_maxrss);
        std::fclose(out);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
