/*
 * Runs a child with its standard input and output joined to two pipes, and gathers the output in
 * one string. A single poll loop both writes the input and reads the output, and it ends when the
 * output pipe reports its end or fails. The child is waited for only after that, and its status
 * then becomes either an exit code or a signal number. A failure before the child runs returns
 * early, with started still false and the reason in error.
 */
#include "support/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kxtest {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input)
{
    ProcessResult r;
    if (argv.empty()) {
        r.error = "no program";
        return r;
    }
    int out_pipe[2];
    int in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) {
        r.error = std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);

    // These pointers borrow the strings in argv, which outlive the spawn call. The list must end
    // in a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so rc rather than errno is turned into text
    // below.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copies of the child's ends. While it held out_pipe[1], read
    // could never return 0 and the loop would not end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        r.error = std::string(argv[0]) + ": " + std::strerror(rc);
        return r;
    }
    r.started = true;

    // Feed the input and drain the output together so neither pipe fills up.
    signal(SIGPIPE, SIG_IGN);
    // Bytes the pipe has taken so far. A partial write resumes from here: 65536 taken out of
    // 100000 leaves 34464 for later rounds.
    size_t fed = 0;
    // A non-blocking input end: a blocking write of a large input would wait
    // for the child, which waits for us to read its output.
    fcntl(in_pipe[1], F_SETFL, fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
    // With nothing to send, the child sees end of input at once. The -1 marks the end as closed
    // and drops it from the poll set.
    if (input.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
        int n = poll(fds, in_pipe[1] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (in_pipe[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in_pipe[1], input.data() + fed, input.size() - fed);
            if (w > 0)
                fed += static_cast<size_t>(w);
            // EAGAIN and EINTR leave the end open for another round. Any other error, such as
            // EPIPE from a child that stopped reading, ends the feeding while its output is still
            // collected.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == input.size()) {
                close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
        // A hang-up can arrive with bytes still in the pipe, so reading goes on until read returns
        // 0.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = read(out_pipe[0], buf, sizeof buf);
            if (got > 0)
                r.out.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                break;
        }
    }
    if (in_pipe[1] >= 0)
        close(in_pipe[1]);
    close(out_pipe[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    return r;
}

}  // namespace kxtest
