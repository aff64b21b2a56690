/*
 * Builds the usage text and turns zem-sim's argument list into a CommandLine, throwing UsageError
 * for anything it cannot run. parse takes the arguments in one pass, and options that need a value
 * consume the next argument. The checks on combinations run only once every argument has been
 * seen, so option order does not matter to them.
 */
#include "CommandLine.h"

namespace zem::simulator {

// Lists the public options only; parse also accepts --launch, which is not shown here.
std::string CommandLine::usage() {
  return "usage: zem-sim [options] SCENARIO.json\n"
         "       zem-sim --devices SCENARIO.json\n"
         "\n"
         "Runs a scenario through the SDK's public facade on virtual time, in a simulated radio\n"
         "world, against the embedded backend emulator, and prints its timeline and summary.\n"
         "\n"
         "  --devices          print each beacon's identity and its device's Base58 public key\n"
         "  --backend URL      use the backend at URL (https://host[:port]) instead of the\n"
         "                     embedded emulator; credentials from ZEM_SIM_API_KEY and\n"
         "                     ZEM_SIM_REFRESH_TOKEN when set\n"
         "  --ca FILE          trust the CA certificates in FILE (PEM) for --backend\n"
         "  --run-dir DIR      where the run's data goes (default: zem-sim-runs/<scenario>)\n"
         "  --json             print the summary as JSON instead of the timeline and table\n"
         "  --quiet            print the summary table only\n"
         "  --verbose          also print GATT scans, connections and successful requests\n"
         "  --durable-storage  let the database wait for the disk at each transaction (slower;\n"
         "                     by default syncs return at once, as virtual time has no use\n"
         "                     for them)\n"
         "  --help             print this text\n"
         "\n"
         "Exit status: 0 when every expectation holds, 1 when one fails, 2 for a bad command\n"
         "line or scenario, 3 when the run itself broke down.\n";
}

CommandLine CommandLine::parse(const std::vector<std::string>& args) {
  CommandLine c;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the next argument for the current option, or fails when the option comes last.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    // --help returns at once, so the checks after the loop, including the one for a scenario,
    // never apply to it.
    if (arg == "--help" || arg == "-h") {
      c.mode = Mode::help;
      return c;
    } else if (arg == "--devices") {
      c.mode = Mode::devices;
    } else if (arg == "--backend") {
      c.backend = value();
      if (c.backend->rfind("https://", 0) != 0 || c.backend->size() <= 8)
        throw UsageError("--backend needs an https URL such as https://backend.example:8443");
      while (c.backend->size() > 8 && c.backend->back() == '/')
        c.backend->pop_back();
    } else if (arg == "--ca") {
      c.caFile = value();
    } else if (arg == "--run-dir") {
      c.runDir = value();
    } else if (arg == "--json") {
      c.json = true;
    } else if (arg == "--quiet") {
      c.quiet = true;
    } else if (arg == "--verbose") {
      c.verbose = true;
    } else if (arg == "--durable-storage") {
      c.durableStorage = true;
    } else if (arg == "--launch") {
      const std::string n = value();
      // At most six decimal digits are allowed, so stoul sees no sign and cannot overflow.
      if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 6)
        throw UsageError("--launch needs a launch number");
      c.mode = Mode::launch;
      c.launchIndex = std::stoul(n);
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else if (c.scenario.empty()) {
      c.scenario = arg;
    } else {
      throw UsageError("one scenario at a time (got " + c.scenario.string() + " and " + arg + ")");
    }
  }
  if (c.scenario.empty()) throw UsageError("no scenario file given");
  if (c.caFile && !c.backend) throw UsageError("--ca goes with --backend");
  if (c.json && c.quiet) throw UsageError("--json and --quiet exclude each other");
  if (c.mode == Mode::launch && !c.runDir) throw UsageError("--launch needs --run-dir");
  return c;
}

}  // namespace zem::simulator
