/*
 * Gives the walk's own failures an error category and reduces errors of different categories to
 * one set of causes. The small factory functions pair a value with the single category object.
 * CauseOf looks at the category before the value, because the same number means different things
 * in each, and passes generic and system errors on to their own mappings.
 */
#include "platform/errors.h"

namespace platform {
namespace {

class WalkCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "walk"; }
  std::string message(int value) const override {
    switch (value) {
      case kNotRegularValue: return "not a regular file";
      case kNotOwnValue: return "belongs to another user";
      case kOpenToOthersValue: return "others may write to it";
      case kChangedValue: return "changed while it was read";
      case kLinkValue: return "a link";
      // Covers kMovedValue, which has no case of its own.
      default: return "moved or replaced during the walk";
    }
  }
  // A std::error_code of value 0 tests as no error, so the values start at 1.
  static constexpr int kMovedValue = 1;
  static constexpr int kNotRegularValue = 2;
  static constexpr int kNotOwnValue = 3;
  static constexpr int kOpenToOthersValue = 4;
  static constexpr int kLinkValue = 5;
  static constexpr int kChangedValue = 6;
};

const WalkCategory& Walk() {
  // Categories compare by address, so each walk error must refer to this one object.
  static const WalkCategory category;
  return category;
}

}  // namespace

Error MovedError() { return Error(WalkCategory::kMovedValue, Walk()); }

// Equality takes in the category too, so a generic error of value 1 does not count as moved.
bool IsMoved(const Error& error) { return error == MovedError(); }

Error NotRegularError() { return Error(WalkCategory::kNotRegularValue, Walk()); }

Error ChangedError() { return Error(WalkCategory::kChangedValue, Walk()); }

Error NotOwnError() { return Error(WalkCategory::kNotOwnValue, Walk()); }

Error OpenToOthersError() { return Error(WalkCategory::kOpenToOthersValue, Walk()); }

Error LinkError() { return Error(WalkCategory::kLinkValue, Walk()); }

Cause CauseOf(const Error& error) {
  if (error.category() == Walk()) {
    switch (error.value()) {
      case WalkCategory::kMovedValue: return Cause::kMoved;
      case WalkCategory::kNotOwnValue: return Cause::kNotOwn;
      case WalkCategory::kOpenToOthersValue: return Cause::kOpenToOthers;
      case WalkCategory::kChangedValue: return Cause::kChanged;
      case WalkCategory::kLinkValue: return Cause::kLink;
      // Reached by kNotRegularValue; a value added without its own case would also be reported as
      // not regular.
      default: return Cause::kNotRegular;
    }
  }
  if (error.category() == std::generic_category()) return ErrnoCause(error.value());
  if (error.category() == std::system_category()) return SystemCause(error.value());
  return Cause::kOther;
}

Cause ErrnoCause(int value) {
  // The std::errc enumerators equal the errno macros, so ENOENT matches no_such_file_or_directory
  // whatever its number on the platform.
  switch (static_cast<std::errc>(value)) {
    case std::errc::no_such_file_or_directory:
      return Cause::kMissing;
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
      return Cause::kDenied;
    case std::errc::not_a_directory:
      return Cause::kNotAFolder;
    case std::errc::is_a_directory:
      return Cause::kAFolder;
    case std::errc::too_many_symbolic_link_levels:
      return Cause::kLinkLoop;
    case std::errc::no_space_on_device:
      return Cause::kFull;
    case std::errc::read_only_file_system:
      return Cause::kReadOnly;
    case std::errc::broken_pipe:
    case std::errc::bad_file_descriptor:
      return Cause::kClosed;
    default:
      return Cause::kOther;
  }
}

}  // namespace platform
