// The OpenGL renderer as the internal-resolution and dynamic-resolution
// controllers see it: live scale changes and steps go to its executor.
#pragma once

// Makes the OpenGL renderer the scale renderer of the host front end.
void gl_scale_renderer_install();
