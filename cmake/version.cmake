# The version of the door, the turn runner and zentara-setup, as they show it.
set(ZENTARA_VERSION "0.06a (alpha)")
