// The platform layer's portable part: nothing yet beyond the interfaces in the headers.
