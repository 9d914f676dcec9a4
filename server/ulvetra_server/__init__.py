"""Ulvetra's reference analysis server: FastAPI on uvicorn, run by the desktop host."""
__version__ = "1.2.0"
