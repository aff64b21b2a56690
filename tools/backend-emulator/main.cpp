// zem-backend: the backend emulator as a program. Prints its base URL and CA file, then serves
// until interrupted.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "BackendEmulator.h"

namespace {
// Printed for --help, for an unknown option and for a missing value. The text documents the
// defaults that main sets.
void usage() {
  std::cerr << "usage: zem-backend [--port N] [--data-dir DIR] [--seed FILE] [--bind ADDRESS]\n"
               "                   [--ca FILE --cert FILE --key FILE] [--token-lifetime SECONDS]\n"
               "                   [--nonce-lifetime SECONDS]\n"
               "Serves the backend protocol over HTTPS under /api/protocol/v0. Without "
               "--ca/--cert/--key\n"
               "it creates a CA and a certificate for localhost and 127.0.0.1 in DIR (default\n"
               "./zem-backend-data), reusing them on later runs. Without --seed it uses the "
               "built-in demo\n"
               "seed (API key \"demo-api-key\", refresh token \"demo-refresh-token\").\n";
}
}  // namespace

// Options start with port 8443 and a data directory relative to the working directory. Flags
// override them in the order given, so a repeated flag keeps its last value.
int main(int argc, char** argv) {
  zem::backend::BackendEmulator::Options options;
  options.port = 8443;
  options.dataDir = "zem-backend-data";
  std::string seedFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this flag's value and advances `i`. A flag at the end of the line
    // prints the usage and exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    // std::stoi throws invalid_argument or out_of_range, both logic_error, which the handler below
    // turns into status 2.
    try {
      if (arg == "--port")
        options.port = static_cast<std::uint16_t>(std::stoi(value()));
      else if (arg == "--data-dir")
        options.dataDir = value();
      else if (arg == "--seed")
        seedFile = value();
      else if (arg == "--bind")
        options.bindAddress = value();
      else if (arg == "--ca")
        options.caCert = value();
      else if (arg == "--cert")
        options.serverCert = value();
      else if (arg == "--key")
        options.serverKey = value();
      else if (arg == "--token-lifetime")
        options.accessTokenLifetime = std::chrono::seconds(std::stoi(value()));
      else if (arg == "--nonce-lifetime")
        options.nonceLifetime = std::chrono::seconds(std::stoi(value()));
      else if (arg == "--help" || arg == "-h") {
        usage();
        return 0;
      } else {
        usage();
        return 2;
      }
    } catch (const std::logic_error&) {
      std::cerr << "zem-backend: bad value for " << arg << "\n";
      return 2;
    }
  }

  // Signals are taken by sigwait below; the server thread inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    // An empty seedFile means no --seed was given, so the built-in seed is used.
    options.seed = seedFile.empty() ? zem::backend::BackendEmulator::defaultSeed()
                                    : zem::backend::Seed::load(seedFile);
    zem::backend::BackendEmulator emulator(std::move(options));
    // Flushed so that a process reading this output sees the URL and CA path before the program
    // blocks.
    std::cout << "zem-backend listening\n"
              << "base URL: " << emulator.baseUrl() << "\n"
              << "CA file:  " << std::filesystem::absolute(emulator.caFile()).string() << "\n"
              << std::flush;
    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives. The emulator is then destroyed as the try block
    // ends, and main returns 0.
    sigwait(&signals, &received);
    std::cout << "zem-backend stopping\n";
  } catch (const std::exception& e) {
    // A failure while loading the seed or constructing the emulator exits with status 1;
    // command-line errors exit with 2.
    std::cerr << "zem-backend: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
