#include "dos/drive_journals.h"

#include <utility>

namespace kestrobel {

std::string DriveJournals::Begin(char drive, std::string_view procedure) {
  current_ = nullptr;
  auto found = volumes_.find(drive);
  if (found == volumes_.end()) return "";
  std::string problem = found->second->journal().Begin(procedure, drive);
  if (!problem.empty()) return problem;
  current_ = &found->second->journal();
  drive_ = drive;
  return "";
}

bool DriveJournals::Settle(bool keep) {
  Journal* journal = std::exchange(current_, nullptr);
  if (!journal) return true;
  const std::string problem = keep ? journal->Keep() : journal->Undo();
  if (problem.empty()) return true;
  messages_ += "kestrobel: drive " + std::string(1, drive_) + ": " + problem + "\n";
  return false;
}

bool DriveJournals::GiveUp() {
  return Settle(false);
}

void DriveJournals::Keep() {
  Settle(true);
}

void DriveJournals::Undo() {
  Settle(false);
}

std::string DriveJournals::TakeMessages() {
  return std::exchange(messages_, "");
}

}  // namespace kestrobel
