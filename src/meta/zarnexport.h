/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Names that the plug-ins export for other elements; everything else in
 * them stays hidden. */
#ifndef ZARNEXPORT_H
#define ZARNEXPORT_H

#define ZARN_EXPORT __attribute__((visibility("default")))

#endif /* ZARNEXPORT_H */
