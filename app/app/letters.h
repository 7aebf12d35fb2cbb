#pragma once
// Unicode letters and numbers, for telling where a word starts and ends.

namespace orlix::app {

// True for a code point of the general categories L (letters) and N (numbers).
bool isLetterOrNumber(char32_t r);

}  // namespace orlix::app
