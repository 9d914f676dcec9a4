#!/usr/bin/python3
"""The standalone layout's server executable: the ulvetra_server package lies beside this file,
in the folder the host starts it from."""
import sys

from ulvetra_server.serve import main

sys.exit(main())
