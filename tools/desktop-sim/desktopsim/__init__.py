"""The desktop-server simulator: codec, server, and the script/control line language."""
