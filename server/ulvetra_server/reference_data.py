"""The reference materials the analysis work compares samples against, read from the package."""
from __future__ import annotations

import json
import math
from dataclasses import dataclass
from importlib import resources
from typing import Dict


@dataclass(frozen=True)
class Standard:
    id: str
    name: str
    ratio: str  # "13C/12C": heavy isotope over light
    value: float


def load_standards() -> Dict[str, Standard]:
    """Every standard of data/standards.json, checked: a bad table stops the start, loudly."""
    text = (resources.files(__package__) / "data" / "standards.json").read_text(encoding="utf-8")
    standards = {}
    for row in json.loads(text)["standards"]:
        standard = Standard(**row)
        if not (math.isfinite(standard.value) and standard.value > 0):
            raise ValueError(f"standard {standard.id}: ratio {standard.value} is not a positive number")
        standards[standard.id] = standard
    return standards


def delta_per_mil(sample_ratio: float, standard: Standard) -> float:
    """The delta value of a sample against a standard, in per mil: (R_sample / R_standard - 1) x 1000."""
    return (sample_ratio / standard.value - 1.0) * 1000.0
