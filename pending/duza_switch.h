// Placeholder of the feature switch 9020 (the file-filter library's DUZA object): the library is
// never loaded, so the handler answers 0 and leaves the engine's DUZA-failure flag alone.
#pragma once

class CBulwark;

inline int HandleDuzaSwitch(CBulwark* /*engine*/, int /*type*/, int /*enable*/) { return 0; }
