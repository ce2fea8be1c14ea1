// What the user is told of a failure, after the message of the command: one line on standard
// error with the path and the reason, in the tool's voice for the common causes.
#pragma once

#include <string>

#include "Util/file.h"
#include "platform/result.h"

namespace front {

// "path：reason" and a line end; the path escaped as the checker shows names.
std::string ReasonLine(const platform::PathError& error);

// The reason alone: the tool's words for a common cause, else the system's.
std::string Reason(const platform::Error& error);

// One word for the cause, for scripts: "missing", "denied", "in-use", ..., "other".
std::string_view ReasonWord(const platform::Error& error);

// Writes it to standard error.
void TellWhy(const platform::PathError& error);

// The status to end with: `status`, or where standard output did not take all that was written
// to it (full, closed), `trouble` at least, after one line on standard error that says why.
int Ended(int status, int trouble);

// The hint for a run without a directory, naming `program`: red for sumwalk and
// sumwalk-update, as sumwalk always gave it.
void HintNoDirectory(std::string_view program, bool red = true);

// What sumwalk and sumwalk-update say when the walk fails, or the list cannot be written:
// the messages on standard output, then why.
void TellWalkFailed(const platform::PathError& error);
void TellWriteFailed(const Util::WriteFailure& failure);

}  // namespace front
