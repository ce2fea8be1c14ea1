#include "platform/errors.h"

namespace platform {
namespace {

class WalkCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "walk"; }
  std::string message(int value) const override {
    return value == kNotRegularValue ? "not a regular file" : "moved or replaced during the walk";
  }
  static constexpr int kMovedValue = 1;
  static constexpr int kNotRegularValue = 2;
};

const WalkCategory& Walk() {
  static const WalkCategory category;
  return category;
}

}  // namespace

Error MovedError() { return Error(WalkCategory::kMovedValue, Walk()); }

bool IsMoved(const Error& error) { return error == MovedError(); }

Error NotRegularError() { return Error(WalkCategory::kNotRegularValue, Walk()); }

bool OwnCause(const Error& error, Cause* cause) {
  if (error.category() != Walk()) return false;
  *cause = IsMoved(error) ? Cause::kMoved : Cause::kNotRegular;
  return true;
}

}  // namespace platform
