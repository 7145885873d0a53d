// The eSCL scanner emulator as a program of its own, for tests that need the
// scanner outside their process (a real session, the devices tool).
//   escl_emulator [--port N] [--sheets N]
// prints "port N" once it listens, then takes commands on standard input, one
// a line: "fault none|delay MS|never-send|drop|busy [COUNT]|jam|cover-open|
// short-jpeg", "sheets N", "gone", "jobs" (prints one line per job). Ends at the
// end of its input.
#include "support/EsclEmulator.h"

#include <QGuiApplication>

#include <iostream>
#include <map>
#include <sstream>
#include <string>

using Vorn::Testing::EsclEmulator;

int main(int argc, char** argv) {
    int port = 0, sheets = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--port")
            port = std::stoi(argv[i + 1]);
        else if (a == "--sheets")
            sheets = std::stoi(argv[i + 1]);
    }
    EsclEmulator scanner(port);
    scanner.SetFeederPages(sheets);
    std::cout << "port " << scanner.Port() << std::endl;
    const std::map<std::string, EsclEmulator::Fault> faults = {
        {"none", EsclEmulator::Fault::None},           {"delay", EsclEmulator::Fault::Delay},
        {"never-send", EsclEmulator::Fault::NeverSend}, {"drop", EsclEmulator::Fault::Drop},
        {"busy", EsclEmulator::Fault::Busy},           {"jam", EsclEmulator::Fault::Jam},
        {"cover-open", EsclEmulator::Fault::CoverOpen}, {"short-jpeg", EsclEmulator::Fault::ShortJpeg}};
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, arg;
        in >> command >> arg;
        int number = -1;
        in >> number;
        if (command == "fault" && faults.count(arg)) {
            const int n = number;
            scanner.SetFault(faults.at(arg), arg == "delay" ? n : 0, arg == "busy" ? n : -1);
        } else if (command == "sheets") {
            scanner.SetFeederPages(std::stoi(arg));
        } else if (command == "gone") {
            scanner.Stop();
        } else if (command == "jobs") {
            for (const auto& job : scanner.Jobs())
                std::cout << "job " << job.source << (job.duplex ? " duplex " : " simplex ") << job.colorMode
                          << " " << job.resolution << " " << job.width << "x" << job.height << " pages "
                          << job.pagesSent << (job.deleted ? " deleted" : "") << "\n";
            std::cout << "end" << std::endl;
        } else {
            std::cout << "unknown: " << line << std::endl;
        }
        std::cout << "ok" << std::endl;
    }
    return 0;
}
