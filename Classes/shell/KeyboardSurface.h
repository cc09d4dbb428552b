#pragma once
// The hub's keyboard surfaces, numbered as the stored settings and the toolbar's selector
// number them.

namespace trevlin {

enum class KeyboardSurface { System = 0, NumberPad = 1, FunctionKeys = 2, Remote = 3, Tablet = 4 };

} // namespace trevlin
