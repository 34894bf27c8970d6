/*
 * Runs a command through popen, reading its stdout to the end before pclose yields the status;
 * output of a command that failed is dropped.
 */
#include "commands.h"

#include <stdio.h>
#include <sys/wait.h>

std::string RunCommand(const std::string& Command) {
    FILE* Pipe = popen((Command + " 2>/dev/null").c_str(), "r");
    if (!Pipe) return "";
    std::string Output;
    char Chunk[256];
    while (fgets(Chunk, sizeof Chunk, Pipe)) Output += Chunk;
    int Status = pclose(Pipe);
    if (Status == -1 || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return "";
    while (!Output.empty() && (Output.back() == '\n' || Output.back() == ' ')) Output.pop_back();
    return Output;
}
