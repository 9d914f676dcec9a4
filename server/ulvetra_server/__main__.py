"""python3 -m ulvetra_server: the same start as the one-file build's."""
import sys

from .serve import main

sys.exit(main())
