// riometer-report: the program's entry. Sets up its memory, hands its arguments, standard output
// and error and the clock to the commands (commands.cpp) and returns their exit status.
#include "commands.h"
#include "platform/memory.h"

#include <ctime>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    report::prepare_memory();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status
        = report::run_report(arguments, std::cout, std::cerr, static_cast<std::int64_t>(std::time(nullptr)));
    std::cout.flush();
    return status;
}
