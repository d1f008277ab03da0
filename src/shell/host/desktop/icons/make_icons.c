/* Draws the application icon at the sizes the icon theme wants and writes
 * kvo-<size>.png beside this file. Run by hand when the icon changes:
 *   cc make_icons.c $(pkg-config --cflags --libs cairo) -lm -o /tmp/make_icons && /tmp/make_icons
 * The motif: a stack of three catalogue cards on a dark rounded tile. */
#include <cairo.h>
#include <math.h>
#include <stdio.h>

static void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

static int draw(int size) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, size / 256.0, size / 256.0);

    /* tile */
    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, 256);
    cairo_pattern_add_color_stop_rgb(bg, 0, 0.16, 0.18, 0.24);
    cairo_pattern_add_color_stop_rgb(bg, 1, 0.08, 0.09, 0.12);
    rounded(cr, 8, 8, 240, 240, 48);
    cairo_set_source(cr, bg);
    cairo_fill(cr);
    cairo_pattern_destroy(bg);

    /* three cards, back to front */
    const double colours[3][3] = {{0.30, 0.55, 0.95}, {0.55, 0.40, 0.95}, {0.98, 0.62, 0.25}};
    for (int i = 0; i < 3; ++i) {
        const double off = 28.0 * (2 - i);
        rounded(cr, 56 + off, 40 + off * 0.2 + i * 20, 112, 136, 16);
        cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_set_line_width(cr, 4);
        cairo_stroke(cr);
    }
    /* a picture on the front card: a sun and a hill */
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_arc(cr, 96, 118, 14, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, 64, 196);
    cairo_line_to(cr, 104, 150);
    cairo_line_to(cr, 130, 176);
    cairo_line_to(cr, 144, 162);
    cairo_line_to(cr, 160, 196);
    cairo_close_path(cr);
    cairo_fill(cr);

    char name[64];
    snprintf(name, sizeof name, "kvo-%d.png", size);
    const int rc = cairo_surface_write_to_png(s, name) == CAIRO_STATUS_SUCCESS ? 0 : 1;
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return rc;
}

int main(void) { return draw(32) | draw(128) | draw(256); }
