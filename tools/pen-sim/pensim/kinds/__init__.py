"""Pen kinds: one module per kind holding its GATT table (see pensim/gatt.py)."""
