# SPDX-License-Identifier: MIT
# Qualifies the foreign types of a generated declaration header with our
# namespace; a name that already has one is left as it is.
file(READ ${HEADER} text)
string(REGEX REPLACE "QML_FOREIGN\\(([A-Za-z_][A-Za-z0-9_]*)\\)" "QML_FOREIGN(corvelle::\\1)" text "${text}")
file(WRITE ${HEADER} "${text}")
