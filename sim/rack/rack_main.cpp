// build/bin/rack: modules in backplane slots on one CAN bus and a slot controller, in
// lockstep virtual time.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "rack.h"
#include "rack_options.h"

namespace {

// Splits a comma-separated list and drops empty pieces, so "a,,b," gives a and b, and an empty
// list gives no names at all.
std::vector<std::string> Names(const char* list) {
  std::vector<std::string> v;
  std::stringstream s(list);
  for (std::string n; std::getline(s, n, ',');)
    if (!n.empty()) v.push_back(n);
  return v;
}

// Asks the kernel for the running executable's path. readlink adds no terminator, so the string is
// built from the returned length; on failure the current directory stands in. A path of
// /x/bin/rack gives /x/bin.
std::string OwnDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, size_t(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> images = Names(Q4T_RACK_IMAGES);
  const std::vector<std::string> programs = Names(Q4T_RACK_PROGRAMS);
  rack::RackOptions opt;
  std::string error;
  // Help exits with 0 on stdout and bad options with 2 on stderr, both before a Rack exists.
  switch (rack::ParseRackOptions(argc, argv, images, programs, &opt, &error)) {
    case rack::RackParse::kHelp: std::fputs(rack::RackUsage("rack", images, programs).c_str(), stdout); return 0;
    case rack::RackParse::kError: std::fprintf(stderr, "rack: %s (see --help)\n", error.c_str()); return 2;
    case rack::RackParse::kRun: break;
  }
  rack::Rack r(opt, OwnDirectory());
  return r.Run();
}
