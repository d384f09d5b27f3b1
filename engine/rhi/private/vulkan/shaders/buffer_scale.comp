#version 450
// values[i] = values[i] * multiplier + addend for the first count values.
layout(local_size_x = 64) in;

layout(std430, set = 0, binding = 0) buffer Values {
  uint values[];
};

layout(push_constant) uniform Params {
  uint count;
  uint multiplier;
  uint addend;
} params;

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < params.count) values[i] = values[i] * params.multiplier + params.addend;
}
