// OpenGL renderer switches that start-up sets from the title configuration.
#pragma once

void gl_renderer_set_texture_window_batching(int on);
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_texture_window_batching();
int gl_renderer_get_wide_fast();
