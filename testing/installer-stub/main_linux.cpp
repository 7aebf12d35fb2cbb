/*
 * Passes its arguments, program name included, to RecordArguments and exits with its result.
 */
#include "testing/installer-stub/record.h"

int main(int argc, char** argv) { return orlix::testing::RecordArguments({argv, argv + argc}); }
