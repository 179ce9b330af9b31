// The renderer tests' graphics system: the tests' shared one.
#pragma once

#include "../support/fake_graphics_system.h"

namespace cindral_test {

using test_support::FakeGraphicsSystem;

}  // namespace cindral_test
