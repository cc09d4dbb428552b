"""The pen simulator's modules: the air codec, the GATT table, the pen and its control language."""
