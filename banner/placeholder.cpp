// Title banner.
