// Points inside steps that must not be cut short, where a test build stops the program (to
// kill it there) or makes the step fail. The shipped programs do neither: they link
// seam.cc, which reads nothing; the test build links a seam of the tests' own.
#pragma once

namespace platform {

// Whether the step at `point` is to fail.
bool SeamFails(const char* point);

}  // namespace platform
