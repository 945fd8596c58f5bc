#pragma once

#include <memory>

#include "dos/forwarding_volume.h"
#include "dos/journal_volume.h"

namespace kestrobel {

/// A journaled volume that also tells how much of the drive's free space
/// its journal holds back (FreeSpace::keptBack), found by comparing the
/// room the journal leaves with the room of the volume below it, so that a
/// drive too full can be reported with both figures.
class KeptBackVolume : public ForwardingVolume {
 public:
  explicit KeptBackVolume(std::unique_ptr<JournalVolume> journaled)
      : KeptBackVolume(*journaled, std::move(journaled)) {}

  DosError GetFreeSpace(FreeSpace& space) override {
    if (DosError e = journaled_.GetFreeSpace(space); e != DosError::kNone) return e;
    FreeSpace below;
    if (journaled_.inner().GetFreeSpace(below) == DosError::kNone && below.bytes > space.bytes) {
      space.keptBack = below.bytes - space.bytes;
    }
    return DosError::kNone;
  }

 private:
  KeptBackVolume(JournalVolume& journaled, std::unique_ptr<JournalVolume>&& owned)
      : ForwardingVolume(std::move(owned)), journaled_(journaled) {}

  JournalVolume& journaled_;
};

}  // namespace kestrobel
