#pragma once

namespace zem::simulator {

// Makes SQLite's default file system one that never waits for the disk: a sync returns at once,
// everything else is the real file system's. Virtual time compresses a day of the SDK's
// transactions into seconds, and each would otherwise wait milliseconds for the disk to confirm
// its durability, a wait of no meaning in the simulated world (the scenarios simulate no loss of
// power). `zem-sim --durable-storage` leaves SQLite as it is.
// REQUIRES: called once, before the first database is opened.
class NoSyncStorage {
 public:
  static void install();
};

}  // namespace zem::simulator
