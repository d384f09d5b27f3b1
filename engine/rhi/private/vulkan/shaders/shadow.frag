#version 450
// Depth only: the rasteriser writes the depth, there is no colour to produce.
void main() {}
