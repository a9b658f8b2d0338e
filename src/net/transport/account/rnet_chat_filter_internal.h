// The chat filter's shipped word list, one entry per line ("~" first: it
// matches inside longer words too).
#pragma once

extern const char kRnetChatWordList[];
