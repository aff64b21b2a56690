/*
 * Renders one heard proof outcome as a line, dropping a "none" cause and an empty message.
 */
#include "HeardOutcome.h"

namespace zem::simulator {

std::string HeardOutcome::describe() const {
  std::string text = (beacon.empty() ? std::string("a beacon") : beacon) + " " + result;
  if (!cause.empty() && cause != "none") text += ", cause " + cause;
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace zem::simulator
