/*
 * Reads a process's CPU time, resident memory, open descriptors and context switches from Linux's
 * /proc. Each call opens the entries afresh, and -1 stands for a value that could not be read.
 */
#include "ProcessProbe.h"

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::string procPath(int pid, const char *what)
{
    return "/proc/" + std::to_string(pid) + "/" + what;
}

} // namespace

double cpuSecondsOf(int pid)
{
    std::ifstream stat(procPath(pid, "stat"));
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last ')'.
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the command name: state is field 3; utime and stime are fields 14 and 15.
    std::istringstream fields(all.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1;
    // Both values are in clock ticks: at 100 ticks a second, 250 user and 50 system ticks give 3.0
    // seconds.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::int64_t residentKiBOf(int pid)
{
    std::ifstream status(procPath(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        // stoll skips the padding after the six-character key and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return -1;
}

// When a process counts its own descriptors, the one opendir holds here is included.
int openDescriptorsOf(int pid)
{
    DIR *dir = opendir(procPath(pid, "fd").c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

std::int64_t contextSwitchesOf(int pid)
{
    DIR *dir = opendir(procPath(pid, "task").c_str());
    if (!dir)
        return -1;
    std::int64_t total = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // A thread's status counts only its own switches, so the total is summed over the threads
        // listed under task.
        std::ifstream status(procPath(pid, "task/") + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            const std::size_t colon = line.find(':');
            const std::string_view key = std::string_view(line).substr(0, colon);
            if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches")
                total += std::stoll(line.substr(colon + 1));
        }
    }
    closedir(dir);
    return total;
}
