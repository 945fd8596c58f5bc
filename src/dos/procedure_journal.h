#pragma once

#include <string>
#include <string_view>

namespace kestrobel {

/// The hold of the main menu on the drives' journals: one procedure at a
/// time, journaled on its boot drive.
class ProcedureJournal {
 public:
  virtual ~ProcedureJournal() = default;
  virtual void Begin(char drive, std::string_view procedure) = 0;
  /// The procedure is over and its changes stay; a message when settling
  /// them went wrong.
  virtual std::string Keep() = 0;
  /// The procedure was cut short: its changes are undone.
  virtual std::string Undo() = 0;
};

}  // namespace kestrobel
