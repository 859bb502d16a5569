/*
 * Runs a program of the test build as a child process and reports what it wrote and how it ended.
 * startProgram forks; the child redirects its standard streams and applies the settings of the run
 * before execv, while the parent gets the process id back at once. waitForProgram reaps that child
 * and folds its wait status into one number. runProgram joins the two around a scratch folder,
 * reading the captured files after the child has ended.
 */
#include "app/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "image/test_files.h"

namespace zavro::testing {

std::vector<std::string> shellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : line) {
        // A quote marks the word as begun even when nothing is inside it, so '' gives an empty
        // word, and 'my photo.ppm' stays one word.
        if (c == '\'') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

pid_t startProgram(const std::vector<std::string>& args, const std::filesystem::path& output,
                   const std::filesystem::path& error, const ProgramSetup& setup) {
    const std::filesystem::path zavro = ZAVRO_BINARY;
    std::vector<std::string> words = {setup.program.empty() ? zavro.string()
                                                            : (zavro.parent_path() / setup.program).string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until execv.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = setup.environment;
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(setup.input.empty() ? "/dev/null" : setup.input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = setup.errorIntoOutput ? out : open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // putenv keeps the pointer instead of copying, so the settings must stay in place until
        // execv.
        for (std::string& variable : environment) putenv(variable.data());
        // Groups go first and the user last, since a process that has given up root may no longer
        // change its groups.
        if (setup.asOrdinaryUser && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        if (!setup.cgroup.empty()) {
            const std::string pid = std::to_string(getpid());
            const int procs = open((setup.cgroup + "/cgroup.procs").c_str(), O_WRONLY);
            if (procs < 0 || write(procs, pid.data(), pid.size()) != ssize_t(pid.size())) _exit(124);
            close(procs);
        }
        if (setup.addressSpaceLimit != 0) {
            struct rlimit limit {};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t(setup.addressSpaceLimit);
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int waitForProgram(pid_t child, long* maxRssKb) {
    int raw = 0;
    struct rusage usage {};
    // A failed fork gives -1, which wait4 would take to mean whichever child ends first.
    if (child <= 0 || wait4(child, &raw, 0, &usage) != child) return -1000;
    if (maxRssKb) *maxRssKb = usage.ru_maxrss;
    if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
}

ProgramRun runProgram(const std::vector<std::string>& args, const ProgramSetup& setup) {
    const ScratchDir captured;
    ProgramRun run;
    run.status = waitForProgram(startProgram(args, captured / "output", captured / "error", setup), &run.maxRssKb);
    run.output = readFile(captured / "output");
    if (!setup.errorIntoOutput) run.error = readFile(captured / "error");
    return run;
}

ProgramRun runProgram(const std::string& line, const ProgramSetup& setup) {
    return runProgram(shellWords(line), setup);
}

}  // namespace zavro::testing
