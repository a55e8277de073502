// Drives the built engine binary the way a chess GUI does: one child process, UCI lines on
// its standard input, answers read from its standard output. Every wait has a deadline, so a
// hung or crashed engine fails the test instead of hanging the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#ifndef KORVALE_BIN
#error "KORVALE_BIN must name the engine binary"
#endif

namespace korvale_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class EngineProcess {
public:
    // args: program arguments (empty: interactive UCI mode on standard input).
    explicit EngineProcess(const std::vector<std::string> &args = {},
                           const std::string &binary = KORVALE_BIN) {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(binary.c_str()));
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        toEngine_ = in[1];
        fromEngine_ = out[0];
        errFromEngine_ = err[0];
        signal(SIGPIPE, SIG_IGN);
        fcntl(fromEngine_, F_SETFL, O_NONBLOCK);
        fcntl(errFromEngine_, F_SETFL, O_NONBLOCK);
    }

    EngineProcess(const EngineProcess &) = delete;
    EngineProcess &operator=(const EngineProcess &) = delete;

    ~EngineProcess() {
        close_input();
        if (pid_ > 0 && !exited_) {
            if (!wait_exit(milliseconds(5000))) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (fromEngine_ >= 0) close(fromEngine_);
        if (errFromEngine_ >= 0) close(errFromEngine_);
    }

    bool started() const { return pid_ > 0; }

    // Every later send() ends its lines with this ("\n", or "\r\n" as some GUIs on Windows).
    void set_line_end(const std::string &end) { lineEnd_ = end; }

    // Sends one line (a line end is appended). Returns false once the engine's input is closed.
    bool send(const std::string &line) {
        if (toEngine_ < 0) return false;
        std::string text = line + lineEnd_;
        const char *p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = write(toEngine_, p, left);
            if (n <= 0) return false;
            p += n;
            left -= size_t(n);
        }
        return true;
    }

    // Sends raw bytes exactly as given (no line end added): for binary junk and partial lines.
    bool send_raw(const std::string &bytes) {
        if (toEngine_ < 0) return false;
        return write(toEngine_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    void close_input() {
        if (toEngine_ >= 0) {
            close(toEngine_);
            toEngine_ = -1;
        }
    }

    // Reads lines until one satisfies pred or the deadline passes. Every line read (the match
    // included) is appended to the transcript. Returns the matching line.
    std::optional<std::string> expect_line(const std::function<bool(const std::string &)> &pred,
                                           milliseconds timeout = milliseconds(10000)) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            while (auto line = pop_line()) {
                transcript_.push_back(*line);
                if (pred(*line)) return line;
            }
            if (eof_) return std::nullopt;
            auto now = Clock::now();
            if (now >= deadline) return std::nullopt;
            pump(std::chrono::duration_cast<milliseconds>(deadline - now));
        }
    }

    std::optional<std::string> expect(const std::string &regex,
                                      milliseconds timeout = milliseconds(10000)) {
        std::regex re(regex);
        return expect_line([&](const std::string &l) { return std::regex_search(l, re); },
                           timeout);
    }

    // Waits for a line that equals text exactly.
    std::optional<std::string> expect_exact(const std::string &text,
                                            milliseconds timeout = milliseconds(10000)) {
        return expect_line([&](const std::string &l) { return l == text; }, timeout);
    }

    // Collects every line up to and including the first one starting with prefix.
    std::optional<std::vector<std::string>> lines_until(const std::string &prefix,
                                                        milliseconds timeout = milliseconds(10000)) {
        size_t first = transcript_.size();
        auto hit = expect_line([&](const std::string &l) { return l.rfind(prefix, 0) == 0; },
                               timeout);
        if (!hit) return std::nullopt;
        return std::vector<std::string>(transcript_.begin() + long(first), transcript_.end());
    }

    // Sends "isready" and waits for "readyok": proves the engine is alive and responsive.
    bool sync(milliseconds timeout = milliseconds(10000)) {
        return send("isready") && expect_exact("readyok", timeout).has_value();
    }

    // Waits for the process to end; returns its exit status (or 128 + signal).
    std::optional<int> wait_exit(milliseconds timeout = milliseconds(10000)) {
        if (exited_) return status_;
        auto deadline = Clock::now() + timeout;
        for (;;) {
            pump(milliseconds(10));
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                // Drain what is left in the pipes.
                while (pump(milliseconds(0))) {
                }
                exited_ = true;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                while (auto line = pop_line()) transcript_.push_back(*line);
                if (!pending_.empty()) transcript_.push_back(pending_), pending_.clear();
                return status_;
            }
            if (Clock::now() >= deadline) return std::nullopt;
        }
    }

    const std::vector<std::string> &transcript() const { return transcript_; }
    const std::string &stderr_text() const { return err_; }
    // Everything the engine printed on standard output so far, read or not.
    std::string stdout_text() {
        while (pump(milliseconds(0))) {
        }
        std::string all;
        for (const auto &l : transcript_) all += l + "\n";
        return all + buffer_;
    }

private:
    std::optional<std::string> pop_line() {
        auto nl = buffer_.find('\n');
        if (nl == std::string::npos) {
            if (eof_ && !buffer_.empty()) {
                std::string rest;
                rest.swap(buffer_);
                return rest;
            }
            return std::nullopt;
        }
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
    }

    // Waits up to timeout for output on either pipe; returns true when something was read.
    bool pump(milliseconds timeout) {
        pollfd fds[2] = {{eof_ ? -1 : fromEngine_, POLLIN, 0},
                         {errEof_ ? -1 : errFromEngine_, POLLIN, 0}};
        if (eof_ && errEof_) {
            if (timeout.count() > 0) usleep(useconds_t(std::min<long>(timeout.count(), 10) * 1000));
            return false;
        }
        int n = poll(fds, 2, int(timeout.count()));
        if (n <= 0) return false;
        bool got = false;
        char chunk[65536];
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t r = read(fromEngine_, chunk, sizeof chunk);
            if (r > 0) buffer_.append(chunk, size_t(r)), got = true;
            else if (r == 0) eof_ = true;
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            ssize_t r = read(errFromEngine_, chunk, sizeof chunk);
            if (r > 0) err_.append(chunk, size_t(r)), got = true;
            else if (r == 0) errEof_ = true;
        }
        return got;
    }

    pid_t pid_ = -1;
    int toEngine_ = -1, fromEngine_ = -1, errFromEngine_ = -1;
    bool eof_ = false, errEof_ = false, exited_ = false;
    int status_ = 0;
    std::string buffer_, pending_, err_;
    std::string lineEnd_ = "\n";
    std::vector<std::string> transcript_;
};

}  // namespace korvale_test
