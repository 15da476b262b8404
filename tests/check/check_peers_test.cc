// korvane check against the other stacks, each in the test's private
// network namespace: what each is found to do differently is asserted
// here, and listed in docs/check.md.
#include <gtest/gtest.h>
