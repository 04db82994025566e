// A helper started by the process tests: writes what it was given and what it inherited to the
// file named by its first argument. The file appears whole (written aside, then renamed).

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ostringstream out;
  out << "pid " << getpid() << "\n";
  out << "args";
  for (int i = 2; i < argc; ++i) out << " [" << argv[i] << "]";
  out << "\n";

  out << "fds";
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == std::to_string(own)) continue;
      out << " " << name;
    }
    closedir(dir);
  }
  out << "\n";

  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) out << line << "\n";
  }

  // The test's own variables, as "env:NAME value".
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (text.starts_with("TUVIR_PROBE_") && equals != std::string::npos) {
      out << "env:" << text.substr(0, equals) << " " << text.substr(equals + 1) << "\n";
    }
  }

  const std::string path = argv[1];
  {
    std::ofstream file(path + ".part");
    file << out.str();
  }
  return std::rename((path + ".part").c_str(), path.c_str()) == 0 ? 0 : 1;
}
