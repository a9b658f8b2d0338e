// Coloured text lines and combos of the controller screens, seen by test
// probes the way tooltips are (plain ImGui text has no item id, and combos
// report no label). UI thread only.
#pragma once

// Draws `text` in `colour` (null: the style's text colour).
void rui_text(const float* colour, const char* text);
void rui_text_wrapped(const float* colour, const char* text);

// ImGui::BeginCombo whose label test probes see, as they see other widgets'.
bool rui_begin_combo(const char* label, const char* preview);

// Tests: receives every such line with its colour and screen rectangle.
using RuiTextProbe = void (*)(const char* text, const float* colour, float x0, float y0, float x1, float y1);
void rui_set_text_probe(RuiTextProbe probe);
