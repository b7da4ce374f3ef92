// libmex.dll of the stand-in host has no code of its own: every export is a
// forwarder into libmx.dll (see libmex_forward.def in the build tree).
