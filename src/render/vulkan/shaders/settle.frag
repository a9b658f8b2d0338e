#version 450
// Under a logic-op AND: keeps the five high bits of each colour channel.
layout(location = 0) out vec4 out_colour;

void main() { out_colour = vec4(vec3(248.0 / 255.0), 1.0); }
